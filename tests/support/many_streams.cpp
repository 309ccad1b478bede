// A client of the test's private server that opens many playback streams over one connection (the
// server refuses more than 64 clients, and more than 256 streams on one sink): many_streams COUNT SINK...
// puts them on the sinks in turn. The streams start corked, so none needs
// data, at 30 % left and 80 % right; it prints "ready" once every stream is connected, and ends when its
// input ends or on SIGTERM.
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

int Fail(const char* what, pa_context* context)
{
    std::fprintf(stderr, "many_streams: %s: %s\n", what,
                 context ? pa_strerror(pa_context_errno(context)) : "");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return std::fprintf(stderr, "usage: many_streams COUNT SINK...\n"), 2;
    const int count = std::atoi(argv[1]);
    const std::vector<std::string> sinks(argv + 2, argv + argc);
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "many_streams");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Fail("connect", context);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
            return Fail("connect", context);
    }
    const pa_sample_spec sample{PA_SAMPLE_S16LE, 44100, 2};
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = 2;
    volume.values[0] = PA_VOLUME_NORM * 30 / 100;
    volume.values[1] = PA_VOLUME_NORM * 80 / 100;
    std::vector<pa_stream*> streams;
    for (int i = 0; i < count; ++i) {
        pa_stream* stream = pa_stream_new(context, ("stream " + std::to_string(i)).c_str(), &sample, nullptr);
        if (stream == nullptr ||
            pa_stream_connect_playback(stream, sinks[static_cast<std::size_t>(i) % sinks.size()].c_str(),
                                       nullptr, PA_STREAM_START_CORKED, &volume, nullptr) < 0)
            return Fail("stream", context);
        streams.push_back(stream);
    }
    for (pa_stream* stream : streams) {
        while (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
                return Fail("stream", context);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Serve the connection until the input ends.
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                break;
        }
        if (pa_mainloop_iterate(loop, 0, nullptr) < 0)
            break;
        ::usleep(10000);
    }
    for (pa_stream* stream : streams)
        pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return 0;
}
