#pragma once
// The start-up step "InitializeUnicode" of a program that shows characters:
// creates and fills the process-wide character table, blocks, mirroring
// pairs and joining types at once instead of on their first use, so that
// the first character panel opens without the wait.
namespace qv::fontengine {

void InitializeUnicode();

} // namespace qv::fontengine
