// Systems without a registry: every value reads as absent.
#include "platform/registry.h"

namespace ostrin {

std::string regValue(const std::string&) { return {}; }

} // namespace ostrin
