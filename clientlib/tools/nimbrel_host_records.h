#pragma once
// What the host program makes of the records the service answers with:
// the id lists it sends, one line per preview, and one JSON object per
// summary whose font information carries the dump tool's field names.
#include <cstdint>
#include <string>
#include <vector>

// The tagged id list of the given ids (negative ones as their 32-bit pattern).
std::string SerializeIdList(const std::vector<std::int32_t>& aIds);

// "preview <n> collection <id> path <path>" or "... bytes <size> file
// <aFolder>/preview-<n>.bin" (the bytes written there); aError is set when
// the list does not read.
std::vector<std::string> PreviewLines(const std::string& aList, const std::string& aFolder, std::string& aError);

// One JSON object per summary: fontId, blocks, status, fontInfo (the dump
// tool's face fields), integrity, resources, groups, tags, extended naming,
// resPath, and the files written to <aFolder>/summary-<fontId>-<1|2>.bin.
std::vector<std::string> SummaryLines(const std::string& aList, const std::string& aFolder, std::string& aError);

// UTF-16LE bytes as UTF-8 text.
std::string Utf16LEText(const std::string& aBytes);
