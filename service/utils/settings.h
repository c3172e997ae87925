#pragma once
// The typed settings store lives in foundation/utils/settings.h, where the
// client library reaches it too; this name stays for the service's includes.
#include "foundation/utils/settings.h"
