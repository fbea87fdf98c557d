// The -D and -A limits; see limits.h.
#include "tools/shelf/limits.h"

#include "common/decimal_text.h"

namespace shelf {
namespace {

bool readLimitOption(const Arguments& args, const char* option, const char* unit, int16_t* limit,
                     std::string* error) {
  if (!args.has(option)) return true;
  if (::readLimit(args.value(option).c_str(), limit)) return true;
  *error = std::string(option) + " needs a number of " + unit + " from 0 to 32767";
  return false;
}

}  // namespace

bool readLimits(const Arguments& args, Limits* limits, std::string* error) {
  return readLimitOption(args, "-D", "downloads", &limits->downloads, error) &&
         readLimitOption(args, "-A", "days", &limits->ageDays, error);
}

}  // namespace shelf
