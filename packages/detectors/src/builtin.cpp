#include "zevra/detectors/builtin.hpp"

namespace zevra::detectors {

std::shared_ptr<sdk::Detector> make_detector(std::string_view name) { return nullptr; }

}  // namespace zevra::detectors
