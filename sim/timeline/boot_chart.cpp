/*
 * Renders TimelineRecords as one standalone SVG string. The constructor scales the time axis to
 * the latest event end. It orders the rows with phase tracks first, then the other tracks, each
 * group in recorded order. Svg writes into a single stream in drawing order, so later elements lie
 * on top: the phase bands, then the axis, then one group per row, then the legend. Within a row,
 * the bars come first, then the merged hardware waits, then the fault markers. Horizontal position
 * is linear in virtual time, from kLabelWidth to kLabelWidth + kPlotWidth.
 */
#include "sim/timeline/boot_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "sim/util/xml_text.h"

namespace sim {
namespace {

// Tracks starting with this prefix become phase rows, and their labels drop it.
constexpr const char* kPhasePrefix = "phase: ";
constexpr double kLabelWidth = 330;  // the name column, host CPU right-aligned in it
constexpr double kPlotWidth = 1100;
constexpr double kRowHeight = 20;
constexpr double kTop = 62;  // title and time axis
// Shorten keeps 22 leading and 9 trailing characters around "...". For example, a 40-character
// name becomes exactly 34 characters, which is this limit.
constexpr std::size_t kMaxLabel = 34;

// A long name keeps its start and its end, so drivers with a common prefix stay apart.
std::string Shorten(const std::string& name) {
  if (name.size() <= kMaxLabel) return name;
  return name.substr(0, kMaxLabel - 12) + "..." + name.substr(name.size() - 9);
}

// Every coordinate is written with two decimals, so the same records always give the same text.
std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Virtual nanoseconds become milliseconds with three decimals; 1234567 ns gives "1.235 ms".
std::string Ms(std::uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f ms", ns / 1e6);
  return b;
}

// A step of 1, 2 or 5 times a power of ten giving about ten ticks.
double TickStep(double endMs) {
  // The floor keeps log10 finite for a near-empty chart. For example, endMs 37 gives raw 3.7 and
  // power 1. Steps 1 and 2 fall short, so 5 is chosen. A raw of 7 gives 10 through the last
  // return.
  const double raw = std::max(endMs / 10, 1e-6);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

// These colours must stay in step with the swatches Legend draws.
const char* BarColour(const std::string& category) {
  if (category == "entry point") return "#3b7dd8";
  if (category == "event notification") return "#e39b2d";
  if (category == "protocol call") return "#59a14f";
  if (category == "phase") return "#8c8c8c";
  return nullptr;  // service calls inside a bar are not drawn apart
}

class Chart {
 public:
  // end_ becomes the latest end of any event. It is forced to 1 when there are none, because X
  // divides by it.
  Chart(const TimelineRecords& r, const std::map<std::string, double>& cpu) : r_(r), cpu_(cpu) {
    for (const TimelineEvent& e : r.events) end_ = std::max(end_, e.start_ns + e.duration_ns);
    if (end_ == 0) end_ = 1;
    for (const std::string& t : r.tracks)
      if (t.rfind(kPhasePrefix, 0) == 0) rows_.push_back(t);
    for (const std::string& t : r.tracks)
      if (t.rfind(kPhasePrefix, 0) != 0) rows_.push_back(t);
  }

  std::string Svg(const std::string& title) {
    // The height is the header, 20 per row, and 60 for the legend. For example, 10 rows give 62 +
    // 200 + 60 = 322.
    const double height = kTop + kRowHeight * static_cast<double>(rows_.size()) + 60;
    const double width = kLabelWidth + kPlotWidth + 20;
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width) << "\" height=\"" << Num(height)
         << "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">\n"
         << "<defs><pattern id=\"wait\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"3\" height=\"6\" fill=\"#000\" fill-opacity=\"0.35\"/>"
            "</pattern></defs>\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
         << "<text x=\"10\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" << XmlEscape(title) << "</text>\n";
    // Bands come first, so every bar, tick and label is drawn over them.
    Bands(height);
    Axis(height);
    for (std::size_t i = 0; i < rows_.size(); ++i) Row(i);
    Legend(height);
    out_ << "</svg>\n";
    return out_.str();
  }

 private:
  // Time 0 maps to x 330 and end_ maps to 1430.
  double X(std::uint64_t ns) const { return kLabelWidth + kPlotWidth * static_cast<double>(ns) / end_; }
  double RowY(std::size_t i) const { return kTop + kRowHeight * static_cast<double>(i); }

  // Each phase as a faint band over every row.
  void Bands(double height) {
    // n alternates the two band fills, so adjacent phases stay distinguishable.
    int n = 0;
    for (const TimelineEvent& e : r_.events) {
      // Only complete ('X') phase events become bands; phase instants do not.
      if (e.category != "phase" || e.phase != 'X') continue;
      out_ << "<rect class=\"phase-band\" data-phase=\"" << XmlEscape(e.name) << "\" x=\"" << Num(X(e.start_ns))
           << "\" y=\"" << Num(kTop - 4) << "\" width=\""
           << Num(std::max(0.5, X(e.start_ns + e.duration_ns) - X(e.start_ns))) << "\" height=\""
           << Num(height - kTop - 50) << "\" fill=\"" << (n++ % 2 ? "#eef3fa" : "#f7f7f7") << "\"><title>"
           << XmlEscape(e.name) << ": " << Ms(e.start_ns) << " + " << Ms(e.duration_ns) << "</title></rect>\n";
    }
  }

  // The tick loop goes half a step past the end, so a tick that lands exactly on the end survives
  // floating-point accumulation. Any tick beyond the plot's right edge plus one pixel stops the
  // loop. For example, a 39 ms end with a 5 ms step would try 40 ms at x about 1458 and stop.
  void Axis(double height) {
    const double endMs = end_ / 1e6;
    const double step = TickStep(endMs);
    for (double t = 0; t <= endMs + step / 2; t += step) {
      const double x = X(static_cast<std::uint64_t>(t * 1e6));
      if (x > kLabelWidth + kPlotWidth + 1) break;
      out_ << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(kTop - 8) << "\" x2=\"" << Num(x) << "\" y2=\""
           << Num(height - 54) << "\" stroke=\"#ccc\" stroke-width=\"0.5\"/>\n"
           << "<text x=\"" << Num(x) << "\" y=\"" << Num(kTop - 12) << "\" text-anchor=\"middle\" fill=\"#555\">"
           << Num(t) << "</text>\n";
    }
    out_ << "<text x=\"" << Num(kLabelWidth + kPlotWidth) << "\" y=\"34\" text-anchor=\"end\" fill=\"#555\">"
         << "virtual time, ms</text>\n";
  }

  void Row(std::size_t i) {
    const std::string& track = rows_[i];
    const bool phase = track.rfind(kPhasePrefix, 0) == 0;
    const std::string name = phase ? track.substr(std::string(kPhasePrefix).size()) : track;
    const double y = RowY(i);
    out_ << "<g class=\"" << (phase ? "phase-row" : "driver-row") << "\" data-track=\"" << XmlEscape(track) << "\">\n";
    // Odd rows get a grey stripe behind the label column only.
    if (i % 2 == 1)
      out_ << "<rect x=\"0\" y=\"" << Num(y) << "\" width=\"" << Num(kLabelWidth) << "\" height=\"" << Num(kRowHeight)
           << "\" fill=\"#f2f2f2\"/>\n";
    out_ << "<text x=\"6\" y=\"" << Num(y + 14) << "\"" << (phase ? " font-style=\"italic\"" : "") << ">"
         << XmlEscape(Shorten(name)) << "<title>" << XmlEscape(name) << "</title></text>\n";
    // The CPU figure is looked up by the full track name, prefix included.
    if (const auto it = cpu_.find(track); it != cpu_.end())
      out_ << "<text x=\"" << Num(kLabelWidth - 8) << "\" y=\"" << Num(y + 14) << "\" text-anchor=\"end\" "
           << "fill=\"#555\">" << Num(it->second) << " ms cpu</text>\n";
    // Entry points and notifications are the driver's own bars; a protocol call inside
    // one is the driver calling out, not the platform calling in, and is not drawn apart.
    std::vector<const TimelineEvent*> own, waits, faults;
    // Any instant ('i') counts as a fault, whatever its category. Hardware waits are shaded
    // separately. Protocol calls are left for the next pass, so that own holds only entry points,
    // notifications and phases when they are tested.
    for (const TimelineEvent& e : r_.events) {
      if (e.track != track) continue;
      if (e.phase == 'i') {
        faults.push_back(&e);
      } else if (e.category == "hardware wait") {
        waits.push_back(&e);
      } else if (e.category == "entry point" || e.category == "event notification" || e.category == "phase") {
        own.push_back(&e);
      }
    }
    // A protocol call is dropped only when it lies wholly inside a non-protocol bar. For example,
    // a call from 100 to 150 ns inside an entry point from 0 to 200 ns is dropped. The category
    // test in the lambda ignores protocol calls already added, so one call never hides another.
    for (const TimelineEvent& e : r_.events) {
      if (e.track != track || e.phase != 'X' || e.category != "protocol call") continue;
      const bool inside = std::any_of(own.begin(), own.end(), [&](const TimelineEvent* o) {
        return o->category != "protocol call" && o->start_ns <= e.start_ns &&
               e.start_ns + e.duration_ns <= o->start_ns + o->duration_ns;
      });
      if (!inside) own.push_back(&e);
    }
    // Every event in own has one of the four categories BarColour colours, so fill is never null
    // here.
    for (const TimelineEvent* e : own) Bar(*e, y + 3, kRowHeight - 6, BarColour(e->category), "bar");
    Waits(waits, y);
    for (const TimelineEvent* e : faults) Fault(*e, y);
    out_ << "</g>\n";
  }

  // Hardware waits shaded over the bars; waits less than half a pixel apart are drawn as one.
  void Waits(std::vector<const TimelineEvent*> waits, double y) {
    // waits is a copy, so sorting it by start leaves the caller's order alone.
    std::sort(waits.begin(), waits.end(),
              [](const TimelineEvent* a, const TimelineEvent* b) { return a->start_ns < b->start_ns; });
    for (std::size_t i = 0; i < waits.size();) {
      std::uint64_t start = waits[i]->start_ns, end = start + waits[i]->duration_ns, total = 0;
      std::size_t n = 0;
      // A run keeps absorbing waits while the next one starts less than half a pixel after the
      // run's end. The first wait always joins, so n is at least 1. For example, with end_ of 1
      // ms, half a pixel is about 455 ns. Waits at 0–100 ns and 400–500 ns then merge, with n 2
      // and total 200 ns.
      for (; i < waits.size() && X(waits[i]->start_ns) - X(end) < 0.5; ++i, ++n) {
        end = std::max(end, waits[i]->start_ns + waits[i]->duration_ns);
        total += waits[i]->duration_ns;
      }
      const double x = X(start);
      // A merged run spans from its first start to its latest end, at least one pixel wide. Its
      // title reports the summed durations rather than that span.
      out_ << "<rect class=\"wait\" data-count=\"" << n << "\" data-start-ns=\"" << start << "\" data-end-ns=\"" << end
           << "\" x=\"" << Num(x) << "\" y=\"" << Num(y + 3) << "\" width=\"" << Num(std::max(1.0, X(end) - x))
           << "\" height=\"" << Num(kRowHeight - 6) << "\" fill=\"url(#wait)\"><title>" << n << " hardware wait(s), "
           << Ms(total) << " in all</title></rect>\n";
    }
  }

  void Bar(const TimelineEvent& e, double y, double h, const char* fill, const char* cls) {
    const double x = X(e.start_ns);
    // A one-pixel minimum keeps zero-length and sub-pixel slices visible.
    const double w = std::max(1.0, X(e.start_ns + e.duration_ns) - x);
    out_ << "<rect class=\"" << cls << "\" data-category=\"" << XmlEscape(e.category) << "\" data-start-ns=\""
         << e.start_ns << "\" data-duration-ns=\"" << e.duration_ns << "\" x=\"" << Num(x) << "\" y=\"" << Num(y)
         << "\" width=\"" << Num(w) << "\" height=\"" << Num(h) << "\" fill=\"" << fill << "\"><title>"
         << XmlEscape(e.name) << ": " << Ms(e.start_ns) << " + " << Ms(e.duration_ns) << "</title></rect>\n";
  }

  void Fault(const TimelineEvent& e, double y) {
    const double x = X(e.start_ns);
    // The triangle's apex sits at the event time, with its base 8 pixels below.
    out_ << "<path class=\"fault\" data-start-ns=\"" << e.start_ns << "\" d=\"M" << Num(x) << " " << Num(y + 2)
         << " l4 8 l-8 0 z\" fill=\"#d62728\"><title>" << XmlEscape(e.category) << ": " << XmlEscape(e.name) << " at "
         << Ms(e.start_ns) << "</title></path>\n";
  }

  void Legend(double height) {
    const double y = height - 30;
    double x = kLabelWidth;
    const struct {
      const char* label;
      const char* fill;
    } items[] = {{"entry point", "#3b7dd8"},
                 {"event notification", "#e39b2d"},
                 {"call from the platform", "#59a14f"},
                 {"hardware wait", "url(#wait)"},
                 {"phase", "#8c8c8c"}};
    for (const auto& item : items) {
      out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y - 10) << "\" width=\"14\" height=\"12\" fill=\"" << item.fill
           << "\" stroke=\"#999\" stroke-width=\"0.5\"/><text x=\"" << Num(x + 18) << "\" y=\"" << Num(y) << "\">"
           << item.label << "</text>\n";
      // The next swatch's x is estimated at 7 pixels per label character plus 40 for the swatch
      // and gap. For example, "entry point" with 11 characters advances 117.
      x += 40 + 7.0 * static_cast<double>(std::char_traits<char>::length(item.label));
    }
    // The fault swatch follows the last box, at the x left by the loop.
    out_ << "<path d=\"M" << Num(x + 7) << " " << Num(y - 10) << " l4 8 l-8 0 z\" fill=\"#d62728\"/><text x=\""
         << Num(x + 18) << "\" y=\"" << Num(y) << "\">fault, halt or reset</text>\n"
         << "<text x=\"6\" y=\"" << Num(y) << "\" fill=\"#555\">ms cpu: host CPU of entry point and handlers</text>\n";
  }

  // Both are references, so a Chart must not outlive its arguments. BootChartSvg uses it as a
  // temporary.
  const TimelineRecords& r_;
  const std::map<std::string, double>& cpu_;
  std::uint64_t end_ = 0;
  std::vector<std::string> rows_;
  // Svg appends to this stream, so each Chart is drawn once.
  std::ostringstream out_;
};

}  // namespace

std::string BootChartSvg(const TimelineRecords& records, const std::map<std::string, double>& hostCpuMs,
                         const std::string& title) {
  return Chart(records, hostCpuMs).Svg(title);
}

}  // namespace sim
