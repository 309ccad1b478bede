#include "ctl/hresult_text.h"

#include "sessions/session_errors.h"

#include <gtest/gtest.h>

namespace {

// veltranectl's words come from the one table of HRESULT names: our own codes and the platform's that
// have a meaning read as that meaning; every other code, named in traces or not, as success or failure.
TEST(DescribeResultTest, MeaningsFromTheNameTableElseSuccessOrFailure)
{
    struct Case
    {
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {session_errors::kNotStereo, "0x8B020002 (the session does not have exactly two channels)"},
        {session_errors::kNoSessionControl, "0x8B020101 (the session has no session control)"},
        {E_INVALIDARG, "0x80070057 (an invalid argument)"},
        {AUDCLNT_E_DEVICE_INVALIDATED, "0x88890004 (the audio device has gone)"},
        {AUDCLNT_E_SERVICE_NOT_RUNNING, "0x88890010 (the audio service is not running)"},
        {static_cast<HRESULT>(0x80070490u), "0x80070490 (failure)"}, // E_NOT_SET: a name, no meaning
        {S_FALSE, "0x00000001 (success)"},
        {S_OK, "0x00000000 (success)"},
        {static_cast<HRESULT>(0x8000ABCDu), "0x8000ABCD (failure)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctl::DescribeResult(c.hr), c.text);
}

} // namespace
