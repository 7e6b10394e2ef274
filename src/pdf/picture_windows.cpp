// The picture codecs through the Windows Imaging Component.
#ifdef _WIN32
#include <windows.h>
// windows.h first: the COM headers need its types.
#include <objbase.h>
#include <ocidl.h>
#include <wincodec.h>

#include "pdf/picture.h"
#include "pdf/pixels.h"

namespace zarvek::pdf {

namespace {

// COM on the calling thread for the time of one call; a thread that has COM already keeps it.
struct ComScope {
  HRESULT hr;
  ComScope() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

// A COM interface pointer, released when it goes.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** put() { return &p; }
};

bool factory(Ref<IWICImagingFactory>& f) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(f.put())));
}

bool isGray(const WICPixelFormatGUID& f) {
  return IsEqualGUID(f, GUID_WICPixelFormatBlackWhite) || IsEqualGUID(f, GUID_WICPixelFormat2bppGray) ||
         IsEqualGUID(f, GUID_WICPixelFormat4bppGray) || IsEqualGUID(f, GUID_WICPixelFormat8bppGray) ||
         IsEqualGUID(f, GUID_WICPixelFormat16bppGray);
}

// Decodes the first frame of file. Grey JPEGs come as 1 channel and CMYK JPEGs as 4 samples
// in Adobe's inverted convention; everything else as BGRA, turned here into RGB (JPEG, 3
// channels), grey and alpha (grey PNG, 2) or RGB and alpha (PNG, 4).
Pixels decode(std::string_view file, bool png) {
  const std::string bad = png ? "PNG nicht lesbar: " : "JPEG nicht lesbar: ";
  Pixels p;
  ComScope com;
  Ref<IWICImagingFactory> f;
  Ref<IWICStream> stream;
  Ref<IWICBitmapDecoder> dec;
  Ref<IWICBitmapFrameDecode> frame;
  if (!factory(f)) {
    p.err = png ? "PNG-Decoder nicht verfügbar" : "JPEG-Decoder nicht verfügbar";
    return p;
  }
  UINT w = 0, h = 0;
  WICPixelFormatGUID src{};
  if (file.size() > 0xFFFFFFFFu || FAILED(f->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())), DWORD(file.size()))) ||
      FAILED(f->CreateDecoder(png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, nullptr, dec.put())) ||
      FAILED(dec->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)) || FAILED(dec->GetFrame(0, frame.put())) ||
      FAILED(frame->GetSize(&w, &h)) || FAILED(frame->GetPixelFormat(&src))) {
    p.err = bad + "Kopf beschädigt";
    return p;
  }
  if (tooLarge(w, h)) {
    p.err = std::string(errTooLarge);
    return p;
  }
  const bool gray = isGray(src);
  IWICBitmapSource* from = frame.p;
  Ref<IWICFormatConverter> conv;
  int stored = 4;  // bytes per pixel as copied
  if (!png && IsEqualGUID(src, GUID_WICPixelFormat8bppGray)) {
    stored = 1;
  } else if (!png && IsEqualGUID(src, GUID_WICPixelFormat32bppCMYK)) {
    p.cmyk = true;
  } else if (FAILED(f->CreateFormatConverter(conv.put())) ||
             FAILED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom))) {
    p.err = bad + "Pixelformat nicht umwandelbar";
    return p;
  } else {
    from = conv.p;
  }
  size_t n = size_t(w) * size_t(h);
  std::vector<unsigned char> raw(n * size_t(stored));
  UINT stride = w * UINT(stored);
  if (FAILED(from->CopyPixels(nullptr, stride, UINT(raw.size()), raw.data()))) {
    p.err = bad + "Daten beschädigt";
    return p;
  }
  p.w = int(w);
  p.h = int(h);
  if (stored == 1 || p.cmyk) {
    p.channels = stored;
    p.data = std::move(raw);
    // WIC hands out Adobe's inverted CMYK samples as ink amounts already (0 = no ink); the
    // shared conversion takes the samples as stored.
    if (p.cmyk)
      for (unsigned char& b : p.data) b = static_cast<unsigned char>(255 - b);
    return p;
  }
  // BGRA into the channel order and count the rest of the program works with.
  p.channels = png ? (gray ? 2 : 4) : 3;
  p.data.resize(n * size_t(p.channels));
  unsigned char* d = p.data.data();
  for (size_t i = 0; i < n; i++) {
    const unsigned char* s = &raw[4 * i];
    if (p.channels == 2) {
      d[2 * i] = s[0];
      d[2 * i + 1] = s[3];
    } else {
      unsigned char* o = d + size_t(p.channels) * i;
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
      if (p.channels == 4) o[3] = s[3];
    }
  }
  return p;
}

}  // namespace

Pixels decodeJPEG(std::string_view file) { return decode(file, false); }

Pixels decodePNG(std::string_view file) { return decode(file, true); }

std::string encodeJPEG(const Pixels& p, int quality, std::string& out) {
  const std::string bad = "JPEG nicht schreibbar";
  ComScope com;
  Ref<IWICImagingFactory> f;
  Ref<IStream> mem;
  Ref<IWICBitmapEncoder> enc;
  Ref<IWICBitmapFrameEncode> frame;
  Ref<IPropertyBag2> props;
  if (!factory(f)) return "JPEG-Encoder nicht verfügbar";
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, mem.put())) ||
      FAILED(f->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, enc.put())) ||
      FAILED(enc->Initialize(mem.p, WICBitmapEncoderNoCache)) || FAILED(enc->CreateNewFrame(frame.put(), props.put())))
    return bad;
  PROPBAG2 opt{};
  opt.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT v{};
  v.vt = VT_R4;
  v.fltVal = float(quality) / 100.0f;
  props->Write(1, &opt, &v);
  if (p.channels == 3) {
    // 4:2:0, as the Linux build writes; a system without the option keeps its default.
    PROPBAG2 sub{};
    sub.pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    VARIANT s{};
    s.vt = VT_UI1;
    s.bVal = WICJpegYCrCbSubsampling420;
    props->Write(1, &sub, &s);
  }
  const bool gray = p.channels == 1;
  WICPixelFormatGUID want = gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID fmt = want;
  if (FAILED(frame->Initialize(props.p)) || FAILED(frame->SetSize(UINT(p.w), UINT(p.h))) ||
      FAILED(frame->SetPixelFormat(&fmt)) || !IsEqualGUID(fmt, want))
    return bad;
  // The encoder takes blue, green, red.
  size_t n = size_t(p.w) * size_t(p.h);
  std::vector<unsigned char> px(p.data);
  if (!gray)
    for (size_t i = 0; i < n; i++) std::swap(px[3 * i], px[3 * i + 2]);
  UINT stride = UINT(p.w) * (gray ? 1 : 3);
  if (FAILED(frame->WritePixels(UINT(p.h), stride, UINT(px.size()), px.data())) || FAILED(frame->Commit()) ||
      FAILED(enc->Commit()))
    return bad;
  STATSTG st{};
  HGLOBAL g = nullptr;
  if (FAILED(mem->Stat(&st, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(mem.p, &g))) return bad;
  const void* data = GlobalLock(g);
  if (!data) return bad;
  out.assign(static_cast<const char*>(data), size_t(st.cbSize.QuadPart));
  GlobalUnlock(g);
  return "";
}

}  // namespace zarvek::pdf
#endif
