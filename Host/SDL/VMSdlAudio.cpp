// SDL's audio device: mono signed 16-bit samples in the byte order of the host, pulled by
// SDL's audio thread in buffers of a power of two samples that last at most the asked time.
// SDL converts to what the output takes; the rate may change to the output's own.
#include "Host/SDL/VMSdlAudio.h"

#include <SDL.h>
#ifdef __linux__
#include <dlfcn.h>
#endif

#include <cstdint>
#include <string>
#include <utility>

namespace {

// The most samples a buffer holds whatever the time asked for: about 0.2 s at 44.1 kHz.
constexpr int MaxBufferSamples = 8192;

// The largest power of two samples that lasts at most `ms` at `rate`; 1 at the least.
Uint16 bufferSamples(int rate, int ms) {
  const long limit = static_cast<long>(rate) * ms / 1000;
  int samples = 1;
  while (samples * 2 <= limit && samples * 2 <= MaxBufferSamples) samples *= 2;
  return static_cast<Uint16>(samples);
}

#ifdef __linux__
// ALSA's library writes what goes wrong (no card, no default device) to standard error, over
// the terminal front end's screen; SDL_GetError says it anyway. While SDL's ALSA driver is in
// use its messages go nowhere. The library is the one SDL has loaded: it is not linked here.
using TAlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                                   const char* format, ...);
using TAlsaSetErrorHandler = int (*)(TAlsaErrorHandler handler);

void alsaQuiet(const char*, int, const char*, int, const char*, ...) {}

class TVMAlsaQuiet {
 public:
  ~TVMAlsaQuiet() { end(); }
  void begin() {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (FLibrary != nullptr || driver == nullptr || SDL_strcmp(driver, "alsa") != 0) return;
    FLibrary = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (FLibrary == nullptr) return;
    FSet = reinterpret_cast<TAlsaSetErrorHandler>(dlsym(FLibrary, "snd_lib_error_set_handler"));
    if (FSet != nullptr) FSet(alsaQuiet);
  }
  // Before SDL lets go of the library: ALSA's default handler back.
  void end() {
    if (FSet != nullptr) FSet(nullptr);
    if (FLibrary != nullptr) dlclose(FLibrary);
    FSet = nullptr;
    FLibrary = nullptr;
  }

 private:
  void* FLibrary = nullptr;
  TAlsaSetErrorHandler FSet = nullptr;
};
#else
struct TVMAlsaQuiet {
  void begin() {}
  void end() {}
};
#endif

class TVMSdlAudioDevice final : public IVMAudioDevice {
 public:
  ~TVMSdlAudioDevice() override { close(); }

  // The runner opens the device on a thread of its own, which ends after it: SDL's
  // thread-local state of that thread (its error text) is let go before open() returns, as
  // SDL does for the threads it makes itself.
  bool open(int& rate, int bufferMs, TFill fill, std::string& error) override {
    struct TThreadState {
      ~TThreadState() { SDL_TLSCleanup(); }
    } threadState;
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      // A subsystem that failed to start is not counted: there is nothing to quit.
      error = SDL_GetError();
      return false;
    }
    FAlsa.begin();
    FFill = std::move(fill);
    SDL_AudioSpec desired{};
    desired.freq = rate;
    desired.format = AUDIO_S16SYS;
    desired.channels = 1;
    desired.samples = bufferSamples(rate, bufferMs);
    desired.callback = pull;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    FDevice =
        SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (FDevice != 0 && obtained.freq != desired.freq &&
        bufferSamples(obtained.freq, bufferMs) < desired.samples) {
      // A slower output than asked for: the buffer would last longer than `bufferMs`. Once
      // more at the output's rate, with a buffer sized for it.
      SDL_CloseAudioDevice(FDevice);
      desired.freq = obtained.freq;
      desired.samples = bufferSamples(obtained.freq, bufferMs);
      FDevice =
          SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    }
    if (FDevice == 0) {
      error = SDL_GetError();
      FFill = nullptr;
      FAlsa.end();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    FSubsystem = true;
    rate = obtained.freq;
    return true;
  }

  void start() override {
    if (FDevice != 0) SDL_PauseAudioDevice(FDevice, 0);
  }

  void close() override {
    // Closing waits for a callback under way: `fill` is not called once it returns.
    if (FDevice != 0) SDL_CloseAudioDevice(FDevice);
    FDevice = 0;
    FAlsa.end();
    if (FSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FSubsystem = false;
    FFill = nullptr;
  }

 private:
  // SDL's audio thread: `bytes` of the stream, whole samples in the format asked for.
  static void SDLCALL pull(void* self, Uint8* stream, int bytes) {
    auto& device = *static_cast<TVMSdlAudioDevice*>(self);
    device.FFill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 2);
  }

  SDL_AudioDeviceID FDevice = 0;
  bool FSubsystem = false;
  TFill FFill;
  TVMAlsaQuiet FAlsa;
};

}  // namespace

std::unique_ptr<IVMAudioDevice> vmMakeSdlAudioDevice() {
  return std::make_unique<TVMSdlAudioDevice>();
}
