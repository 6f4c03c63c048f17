#pragma once
// The model price table: a model name's price per input and output token
// (US dollars per single token) and the display name of its family.

#include <string>
#include <string_view>

namespace zevra::server::sessions {

struct ModelPrice {
  double input_per_token = 0.0;
  double output_per_token = 0.0;
  std::string display_name;
};

/// The first row of the table whose match word occurs anywhere in the fully
/// lower-cased name; "unknown (using default)" at Sonnet prices when none
/// does. Total: the empty name included.
ModelPrice model_pricing(std::string_view model);

}  // namespace zevra::server::sessions
