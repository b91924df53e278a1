// The text of the exchange source records: a JSON tree written compactly with its keys in byte
// order (the order nlohmann::json keeps them in), integers as integers and doubles through the
// document writer's shortest round-trip formatter (an integral double keeps ".0", a value that
// is not finite is null). No library number formatting is involved.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ov::production::exchange_source {

// Appends `value` without white space. Strings are written byte for byte with the usual JSON
// escapes; discarded values (which no record holds) are written as null.
void write_json(std::string& out, const nlohmann::json& value);

// write_json into a new string.
std::string json_text(const nlohmann::json& value);

// A double as a record value: the number, or null when it is not finite.
nlohmann::json number(double value);

// [x, y, z] of three record numbers.
nlohmann::json point_json(double x, double y, double z);

}  // namespace ov::production::exchange_source
