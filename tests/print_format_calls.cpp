// Calls of the writer's printf compiled one case at a time by print_format_calls.cmake:
// case 0 must compile, every other case must stop in the format check with the
// message its comment names.
#include <cstddef>
#include <cstdint>

#include "reader/out.h"

void calls(drx::Out& out, bool flag, int i, float f, const char* s) {
  (void)flag, (void)i, (void)f, (void)s;
#if DRX_CASE == 0  // every conversion the writer has, with every kind of argument
  char name[] = "n";
  out.print("%d %2d %02d %u %05u %x %08x %% %s %s|", i, short{-1}, std::uint8_t{7}, 1u,
            std::size_t{2}, 'a', 0xffffffffULL, s, name);
  out.print("%f %4.2f %12f %.3f %64.64f\n", f, 0.38, f, f, 1.0);
  out.print("no conversion\n");
  (void)drx::format_line("ERROR allocating %d bytes of memory!\r\n", -1LL);
#elif DRX_CASE == 1  // argument_does_not_fit_its_conversion
  out.print("%d\n", f);
#elif DRX_CASE == 2  // argument_does_not_fit_its_conversion
  out.print("%s\n", i);
#elif DRX_CASE == 3  // more_conversions_than_arguments
  out.print("%d %d\n", i);
#elif DRX_CASE == 4  // more_arguments_than_conversions
  out.print("%d\n", i, i);
#elif DRX_CASE == 5  // conversion_the_writer_does_not_have
  out.print("%5s\n", s);
#elif DRX_CASE == 6  // conversion_the_writer_does_not_have
  out.print("%8x\n", i);
#elif DRX_CASE == 7  // conversion_the_writer_does_not_have
  out.print("%.65f\n", f);
#elif DRX_CASE == 8  // conversion_the_writer_does_not_have
  out.print("100%", i);
#elif DRX_CASE == 9  // not a constant expression
  out.print(flag ? "a %d\n" : "b %d\n", i);
#elif DRX_CASE == 10  // argument_does_not_fit_its_conversion
  (void)drx::format_line("ERROR occured creating file %s!\n", i);
#endif
}
