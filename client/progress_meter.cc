/*
 * Counts the bytes of a transfer and redraws one status line on stderr. The sink and source
 * wrappers pass each call to the inner stream first and count only what succeeded, through Add,
 * which asks Draw for a redraw. Draw limits how often that happens, while Finish forces a last
 * one. The text itself is made by Line, which uses no meter state.
 */
#include "client/progress_meter.h"

#include <algorithm>
#include <cstdio>

#include "client/size_text.h"

namespace strova {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

// The count starts at `already`, and Draw subtracts it again for the rate.
CProgressMeter::CProgressMeter(std::string label, bool enabled, uint64_t already)
    : m_label(std::move(label)),
      m_bEnabled(enabled),
      m_nAlready(already),
      m_nDone(already),
      m_start(std::chrono::steady_clock::now()) {}

CProgressMeter::~CProgressMeter() {
  if (m_bDrawn) std::fputc('\n', stderr);
}

void CProgressMeter::SetTotal(uint64_t total) {
  m_nTotal = total;
  m_bTotalKnown = true;
}

void CProgressMeter::Add(uint64_t bytes) {
  m_nDone += bytes;
  Draw(false);
}

void CProgressMeter::Finish() {
  if (!m_bEnabled) return;
  Draw(true);
  std::fputc('\n', stderr);
  // Cleared so that the destructor does not end the line a second time.
  m_bDrawn = false;
}

std::string CProgressMeter::Line(const std::string& label, uint64_t done, uint64_t total,
                                 bool total_known, double seconds, uint64_t rate_bytes) {
  const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(rate_bytes / seconds) : 0;
  std::string line = label + " ";
  if (total_known && total > 0) {
    // Clamped because more bytes than announced would make the dash count below negative. With 50
    // of 100 done, 12 of the 24 cells are filled.
    const uint64_t shown = std::min(done, total);
    const int filled = static_cast<int>(shown * kBarWidth / total);
    line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    line += std::to_string(shown * 100 / total) + "% ";
    line += HumanSize(done) + " of " + HumanSize(total);
  } else {
    line += HumanSize(done);
  }
  line += "  " + HumanSize(rate) + "/s";
  // Rounded up to whole seconds: 1000 bytes left at 300 a second show as 4. With a rate of 0 and
  // bytes still missing, no time is shown.
  if (total_known && rate > 0 && done < total) {
    line += "  " + HumanDuration((total - done + rate - 1) / rate) + " left";
  } else if (!total_known || done >= total) {
    line += "  " + HumanDuration(static_cast<uint64_t>(seconds));
  }
  return line;
}

void CProgressMeter::Draw(bool force) {
  if (!m_bEnabled) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw is never held back, since m_bDrawn is still false.
  if (!force && m_bDrawn && now - m_lastDraw < kRedrawEvery) return;
  m_lastDraw = now;
  const double seconds = std::chrono::duration<double>(now - m_start).count();
  const std::string line =
      Line(m_label, m_nDone, m_nTotal, m_bTotalKnown, seconds, m_nDone - m_nAlready);
  // Carriage return and clear to the end of the line: one line, redrawn.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  m_bDrawn = true;
}

bool CProgressSink::Write(const char* data, size_t n) {
  if (!m_pInner->Write(data, n)) return false;
  m_pMeter->Add(n);
  return true;
}

// `remaining` leaves out the bytes before the offset: offset 300 with 700 to come gives a total of
// 1000.
void CProgressSink::Expect(uint64_t remaining) { m_pMeter->SetTotal(m_nOffset + remaining); }

bool CProgressSource::Read(char* buf, size_t n, size_t* got) {
  if (!m_pInner->Read(buf, n, got)) return false;
  m_pMeter->Add(*got);
  return true;
}

}  // namespace strova
