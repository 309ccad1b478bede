// An endpoint's id as the platform gives it, for the device tests.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/wide.h"

#include <gtest/gtest.h>

namespace device_test {

inline WString IdOf(IMMDevice* device)
{
    platform::CoTaskMemText id;
    EXPECT_EQ(device->GetId(id.put()), S_OK);
    return id.get();
}

} // namespace device_test
