// The calculator's expressions as the user types or pastes them: evaluated, and the result
// formatted as the page shows it.
#include "fuzz_support.h"
#include "notes/calculator/calculator_utils.h"

#include <cmath>
#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    CalculatorUtils::preprocessFactorials(text);
    if (const std::optional<double> value = CalculatorUtils::evaluate(text)) {
        CalculatorUtils::formatResult(*value);
        CalculatorUtils::factorial(*value);
    }
    return 0;
}
