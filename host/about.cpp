#include "host/about.h"

#include <string_view>

#include "host/identity.h"
#include "host/suites.h"

namespace ostrel {

namespace {

// The About text, assembled at compile time: name and version, the maker's
// address, a carriage return, and what the effect does.
template <std::size_t N>
struct FixedText {
  char text[N] = {};
};

constexpr std::string_view kAboutHead = "Ostrel Mosaic v%d.%d.%d - ";
constexpr std::string_view kAboutBody =
    "Turns the layer into Square / Diamond / Triangle / Hex tiles, each the colour of what it covers.";
constexpr std::string_view kMaker = identity::kMakerUrl;
constexpr std::size_t kAboutLength = kAboutHead.size() + kMaker.size() + 1 + kAboutBody.size();

constexpr FixedText<kAboutLength + 1> make_about() {
  FixedText<kAboutLength + 1> f;
  std::size_t n = 0;
  for (char c : kAboutHead) f.text[n++] = c;
  for (char c : kMaker) f.text[n++] = c;
  f.text[n++] = '\r';
  for (char c : kAboutBody) f.text[n++] = c;
  return f;
}

constexpr auto kAbout = make_about();

// With version 1.0.0 each "%d" prints one digit: the text shrinks by 3 bytes.
static_assert(kAboutLength - 3 + 1 <= sizeof(PF_OutData::return_msg), "the About text must fit return_msg");

// The About text always shows 1.0.0, whatever the packed version says.
constexpr int kAboutMajor = 1;
constexpr int kAboutMinor = 0;
constexpr int kAboutBugfix = 0;

}  // namespace

const char* about_format() { return kAbout.text; }

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
  SuiteScope scope(in_data->pica_basicP);
  const auto& ansi = scope.get<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  ansi.sprintf(out_data->return_msg, about_format(), kAboutMajor, kAboutMinor, kAboutBugfix);
  return PF_Err_NONE;
}

PF_Err global_setup(PF_OutData* out_data) {
  out_data->my_version = identity::kVersion;
  out_data->out_flags = identity::kOutFlags;
  out_data->out_flags2 = identity::kOutFlags2;
  return PF_Err_NONE;
}

}  // namespace ostrel
