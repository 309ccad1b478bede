// HRESULTs as a person reads them: "0x8B020002 (the session does not have exactly two channels)".
#pragma once

#include "platform/com.h"

#include <string>

namespace ctl {

std::string DescribeResult(HRESULT hr);

} // namespace ctl
