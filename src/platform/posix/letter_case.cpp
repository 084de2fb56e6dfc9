#include "platform/letter_case.h"

#include <locale.h>
#include <wctype.h>

namespace platform {

char32_t simple_upper_case(char32_t code) {
  // A locale object of our own: the process's locale, which setlocale may change at any time on
  // another thread, plays no part. glibc builds C.UTF-8 in, with Unicode's whole mapping.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return code >= U'a' && code <= U'z' ? code - U'a' + U'A' : code;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(code), utf8));
}

}  // namespace platform
