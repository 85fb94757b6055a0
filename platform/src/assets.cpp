// The pages' embedded asset table and the content type of an asset path.
#include <velka/platform/host.hpp>

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velka::platform {

// Pages and scripts come only from the application's own origin; styles may
// be inline (the interface sets style variables); pictures and fonts may be
// data URIs; workers of the code editor start from blob URIs.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

AssetTable::AssetTable(std::span<const Asset> assets) : assets_(assets) {}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  auto it = std::find_if(assets_.begin(), assets_.end(), [&](const Asset& a) { return a.path == path; });
  if (it == assets_.end()) return std::nullopt;
  // Decompressed in one go into a text of the stored size: one allocation,
  // no copies of a growing text. Bytes that decompress to any other size
  // are refused.
  std::string out(it->size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      it->brotli.size(), it->brotli.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = name.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (ext.size() == e.size() && std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
          })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace velka::platform
