/*
 * Compares the whole id with literals, so a padded or lower-case one falls through to sctUnknown.
 */
#include "protocol/qvlmxapi/clienttypes.h"

namespace qv {

TQVLMXClientType ClientTypeFromAppId(std::u16string_view aAppId) {
  if (aAppId == u"GWCL")
    return sctGlyphwarden;
  if (aAppId == u"LMXP")
    return sctRelaydesk;
  if (aAppId == u"IDPL" || aAppId == u"PSPL" || aAppId == u"AIPL")
    return sctPlugin;
  return sctUnknown;
}

} // namespace qv
