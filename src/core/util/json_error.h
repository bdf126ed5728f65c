#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace shiye {

// The JSON reader's explanation of a failure, without its internal prefix and
// without the excerpt of the input it quotes ("last read: '…'"): that excerpt
// may be a piece of a secret, and it may end inside a multi-byte character.
std::string describe_json_error(const nlohmann::json::exception& e);

}  // namespace shiye
