// A client's IAudioSessionNotification for tests against any backend: records the process id of each
// session announced to it. The test holds the first reference (it lives on the test's stack).
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace audiotest {

class RecordingSessionNotification final : public IAudioSessionNotification
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAudioSessionNotification))
            return E_NOINTERFACE;
        *out = static_cast<IAudioSessionNotification*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* control) override
    {
        DWORD processId = 0;
        platform::ComPtr<IAudioSessionControl2> control2;
        if (control != nullptr &&
            SUCCEEDED(control->QueryInterface(IID_IAudioSessionControl2, control2.put_void())))
            control2->GetProcessId(&processId);
        std::lock_guard lock(mutex);
        processIds.push_back(processId);
        return S_OK;
    }
    std::vector<DWORD> ProcessIds()
    {
        std::lock_guard lock(mutex);
        return processIds;
    }
    std::atomic<ULONG> refs{1};

private:
    std::mutex mutex;
    std::vector<DWORD> processIds;
};

} // namespace audiotest
