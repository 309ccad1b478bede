// What the audio session's tests share: sessions made over the fake's sessions as the finder makes them,
// and the contexts their volume writes carried.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"
#include "sessions/audio_session.h"
#include "tests/support/session_control.h"

#include <utility>
#include <vector>

namespace audio_session_test {

class AudioSessionTest : public FakeAudioTest
{
protected:
    // The control of session `index` of endpoint `endpointId`, through the platform's own calls.
    static platform::ComPtr<IAudioSessionControl> ControlOf(WStringView endpointId, int index)
    {
        return SessionControlOf(endpointId, index);
    }

    // A session over the first session of a fresh endpoint, as the finder makes them.
    AudioSessionPtr Make(fake::SessionSetup layout, WString name = WSTR("player.exe"))
    {
        auto& endpoint =
            audio.AddRenderEndpoint(WSTR("speakers") + WString(1, static_cast<WCHAR>(WSTR('0') + endpoints)));
        fakeSession = &endpoint.AddSession(std::move(layout));
        auto session = AudioSession::Create(ControlOf(endpoint.Id(), 0).get(), std::move(name));
        ++endpoints;
        return session;
    }

    std::vector<GUID> Contexts() const
    {
        std::vector<GUID> contexts;
        for (const auto& write : fakeSession->VolumeWrites())
            contexts.push_back(write.context.value_or(GUID_NULL));
        return contexts;
    }

    fake::Session* fakeSession = nullptr;
    int endpoints = 0;
};

} // namespace audio_session_test
