// The progress bar of a download or upload on a terminal: how much has moved,
// the rate, and the time left when the total is known, redrawn on one line
// of stderr a few times a second. CProgressSink and CProgressSource put it
// between a transfer and its file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "client/transfer_stream.h"

namespace strova {

class CProgressMeter {
 public:
  // `label` names the file; `enabled` false draws nothing (not a terminal,
  // or --quiet). Bytes already there (a resumed download) count as done but
  // not into the rate.
  CProgressMeter(std::string label, bool enabled, uint64_t already = 0);
  // Ends the line if one was drawn.
  ~CProgressMeter();
  CProgressMeter(const CProgressMeter&) = delete;
  CProgressMeter& operator=(const CProgressMeter&) = delete;

  // The whole size, once known.
  void SetTotal(uint64_t total);
  void Add(uint64_t bytes);
  // Draws the final state and ends the line.
  void Finish();

  // The bar line for the given state (no line end); for tests.
  static std::string Line(const std::string& label, uint64_t done, uint64_t total,
                          bool total_known, double seconds, uint64_t rate_bytes);

 private:
  void Draw(bool force);

  std::string m_label;
  bool m_bEnabled;
  uint64_t m_nAlready;
  uint64_t m_nDone;
  uint64_t m_nTotal = 0;
  bool m_bTotalKnown = false;
  bool m_bDrawn = false;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
};

// Passes a download on to `inner`, counting it on `meter`.
class CProgressSink : public CDataSink {
 public:
  CProgressSink(CDataSink* inner, CProgressMeter* meter, uint64_t offset)
      : m_pInner(inner), m_pMeter(meter), m_nOffset(offset) {}
  bool Write(const char* data, size_t n) override;
  void Expect(uint64_t remaining) override;

 private:
  CDataSink* m_pInner;
  CProgressMeter* m_pMeter;
  uint64_t m_nOffset;
};

// Passes an upload on from `inner`, counting it on `meter`.
class CProgressSource : public CDataSource {
 public:
  CProgressSource(CDataSource* inner, CProgressMeter* meter) : m_pInner(inner), m_pMeter(meter) {}
  uint64_t Size() const override { return m_pInner->Size(); }
  bool Read(char* buf, size_t n, size_t* got) override;

 private:
  CDataSource* m_pInner;
  CProgressMeter* m_pMeter;
};

}  // namespace strova
