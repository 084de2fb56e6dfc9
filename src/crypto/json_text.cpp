/*
 * Turns a JSON object into text, returning dump's JSON exceptions and a failed allocation as error
 * values.
 */
#include "crypto/json_text.h"

namespace crypto {

std::expected<std::string, std::string> write_json_exact(const json::Object& value, bool pretty) {
  try {
    // An indent of -1 puts everything on one line.
    return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
}

}  // namespace crypto
