// window.snapshot on Windows: WebView2's CapturePreview of the view (its
// visible area, never the desktop), PNG while it fits kSnapshotMaxBytes,
// else JPEG. WebView2 offers no scaling, so a JPEG still over the limit is
// refused rather than sent.
#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <string>

#include "WebView2.h"
#include "com_handler.h"
#include "snapshot_fit.h"
#include "webview_host.h"
#include "win_platform.h"

namespace orbia::win32 {

namespace {

using Captured = std::function<void(HRESULT, std::string)>;

// The bytes written to a memory stream.
std::string stream_bytes(IStream* stream) {
  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &memory)) || !memory) return {};
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
  const void* data = GlobalLock(memory);
  std::string out = data ? std::string(static_cast<const char*>(data), size) : std::string();
  GlobalUnlock(memory);
  return out;
}

void capture_preview(ICoreWebView2* view, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, Captured done) {
  ComRef<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) {
    done(hr, {});
    return;
  }
  IStream* target = stream.get();
  target->AddRef();  // released by the handler, which outlives this call
  auto* handler = Handler<ICoreWebView2CapturePreviewCompletedHandler, HRESULT>::make(
      IID_ICoreWebView2CapturePreviewCompletedHandler, [target, done](HRESULT result) {
        ComRef<IStream> owned(target);
        done(result, SUCCEEDED(result) ? stream_bytes(target) : std::string());
        return S_OK;
      });
  hr = view->CapturePreview(format, target, handler);
  handler->Release();
  if (FAILED(hr)) done(hr, {});
}

std::string data_url(const std::string& bytes, const char* mime) {
  DWORD chars = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &chars)) return {};
  std::string text(chars, '\0');
  if (!CryptBinaryToStringA(data, size, flags, text.data(), &chars)) return {};
  text.resize(chars);
  return std::string("data:") + mime + ";base64," + text;
}

struct Reply {
  std::function<void(host::Snapshot)> taken;
  std::function<void(std::string)> failed;

  void answer(const std::string& bytes, const char* mime) const {
    std::string url = data_url(bytes, mime);
    if (url.empty()) {
      failed("the picture could not be encoded");
      return;
    }
    taken(host::Snapshot{std::move(url), std::nullopt, std::nullopt});
  }
};

}  // namespace

void WinPlatform::capture(std::function<void(host::Snapshot)> taken,
                          std::function<void(std::string)> failed) {
  const Reply reply{std::move(taken), std::move(failed)};
  capture_preview(app_.webview->core(), COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
                  [this, reply](HRESULT hr, std::string png) {
                    if (FAILED(hr) || png.empty()) {
                      reply.failed("the web view could not be captured");
                      return;
                    }
                    if (png.size() <= host::kSnapshotMaxBytes) {
                      reply.answer(png, "image/png");
                      return;
                    }
                    ICoreWebView2* again = app_.webview ? app_.webview->core() : nullptr;
                    if (!again) {
                      reply.failed("the web view is gone");
                      return;
                    }
                    capture_preview(again, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG,
                                    [reply](HRESULT hr2, std::string jpeg) {
                                      if (FAILED(hr2) || jpeg.empty()) {
                                        reply.failed("the web view could not be captured");
                                      } else if (jpeg.size() > host::kSnapshotMaxBytes) {
                                        reply.failed("the picture does not fit the size limit");
                                      } else {
                                        reply.answer(jpeg, "image/jpeg");
                                      }
                                    });
                  });
}

}  // namespace orbia::win32
