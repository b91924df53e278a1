#include "ov-3dm/brep_record.hpp"

namespace ov::threedm {

std::expected<std::vector<std::byte>, std::string> encode_brep_record(const Brep&) {
  return std::unexpected(std::string("B-rep records cannot be written yet"));
}

std::expected<Brep, std::string> decode_brep_record(std::span<const std::byte>) {
  return std::unexpected(std::string("B-rep records cannot be read yet"));
}

}  // namespace ov::threedm
