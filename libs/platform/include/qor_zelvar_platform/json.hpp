#pragma once
// JSON for the whole system: the positioned reader (json_value.hpp), the compact writer
// (json_writer.hpp) and typed records over both (json_record.hpp).
#include "qor_zelvar_platform/json_record.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"
