// What the tests of the audio side share: the fake audio system with the trace capture, and a way to
// reach one session's platform control as the finder would.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"
#include "tests/support/trace_capture.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

// Makes process ids name executables through the process snapshot only (every open is refused),
// so tests can give sessions any process names they like.
class ProcessNames
{
public:
    explicit ProcessNames(std::map<DWORD, WString> names)
        : entries_(names.begin(), names.end()), seam_(Functions())
    {}

private:
    posix::ProcessFunctions Functions()
    {
        posix::ProcessFunctions functions;
        functions.openProcess = [](DWORD, BOOL, DWORD) -> HANDLE {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        };
        functions.process32First = [this](HANDLE, LPPROCESSENTRY32W entry) {
            next_ = 0;
            return Fill(entry);
        };
        functions.process32Next = [this](HANDLE, LPPROCESSENTRY32W entry) {
            return Fill(entry);
        };
        return functions;
    }

    BOOL Fill(LPPROCESSENTRY32W entry)
    {
        if (next_ >= entries_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        const auto& [pid, name] = entries_[next_++];
        entry->th32ProcessID = pid;
        wcscpy_s(entry->szExeFile, MAX_PATH, name.c_str());
        return TRUE;
    }

    std::vector<std::pair<DWORD, WString>> entries_;
    std::size_t next_ = 0;
    posix::ScopedProcessFunctions seam_;
};

class AudioTest : public FakeAudioTest
{
protected:
    // The control of session `index` of endpoint `endpointId`, through the platform's own calls.
    static platform::ComPtr<IAudioSessionControl> ControlOf(WStringView endpointId, int index)
    {
        platform::ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
                  S_OK);
        platform::ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(WString(endpointId).c_str(), device.put()), S_OK);
        platform::ComPtr<IAudioSessionManager2> manager;
        EXPECT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()),
                  S_OK);
        platform::ComPtr<IAudioSessionEnumerator> sessions;
        EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
        platform::ComPtr<IAudioSessionControl> control;
        EXPECT_EQ(sessions->GetSession(index, control.put()), S_OK);
        return control;
    }

    tracetest::TraceCapture trace;
};
