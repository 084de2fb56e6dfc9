#include "json/writer.h"

namespace json {

// `replace` turns invalid UTF-8 into U+FFFD instead of throwing, so writing never fails.
std::string write_compact(const Object& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_pretty(const Object& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace json
