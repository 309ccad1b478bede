// Every trace-point form, with the platform's own types; see emit_check.cpp.
#pragma once

#include "platform/com.h"
#include "platform/wide.h"

#include <cstddef>

void EmitEveryTraceForm(HRESULT hr, DWORD processId, UINT channels, INT index, LONG longIndex, size_t count,
                        ULONG64 total, const WString& name, const WCHAR* endpointId, VARTYPE type,
                        bool isSystemSounds);
