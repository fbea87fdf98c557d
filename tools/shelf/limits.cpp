// The -D and -A limits; see limits.h.
#include "tools/shelf/limits.h"

namespace shelf {
namespace {

bool readLimit(const Arguments& args, const char* option, const char* unit, int16_t* limit,
               std::string* error) {
  if (!args.has(option)) return true;
  long value = 0;
  if (!parseCount(args.value(option), 32767, &value)) {
    *error = std::string(option) + " needs a number of " + unit + " from 0 to 32767";
    return false;
  }
  *limit = static_cast<int16_t>(value);
  return true;
}

}  // namespace

bool readLimits(const Arguments& args, Limits* limits, std::string* error) {
  return readLimit(args, "-D", "downloads", &limits->downloads, error) &&
         readLimit(args, "-A", "days", &limits->age, error);
}

}  // namespace shelf
