// Every file name the station uses: the shared objects of the directory and the coordinator's
// result files, derived from the graph name in one place.
#pragma once

#include <string>
#include <string_view>

namespace station {

inline constexpr char kSyncFileName[] = "TALVORIX.SYN";
inline constexpr char kLockDirName[] = "TALVORIX.$$$";
inline constexpr char kTestFileName[] = "TALVORIX.DAT";
// The run file beside the sync file (docs/protocol.md), written under the temporary name and
// renamed, so that no reader ever finds it half written.
inline constexpr char kRunFileName[] = "TALVORIX.RUN";
inline constexpr char kRunTempName[] = "TALVORIX.RU$";
// The register of the stations confirmed through claims, and its temporary name; the claims
// themselves are directories TALVORIX.Knn (claim_name in station/claims.h).
inline constexpr char kRegisterFileName[] = "TALVORIX.REG";
inline constexpr char kRegisterTempName[] = "TALVORIX.RE$";

inline constexpr size_t kGraphNameLength = 24;
inline constexpr size_t kFileStemLength = 8;

// Why an argument cannot be a graph name. The name's first 8 characters name the result files
// in the current directory and the whole name stands in the chart, so a fault shows only when a
// file is created, after the start key, with every station set up and waiting: it is looked
// for before anything touches the shared directory.
enum class GraphNameFault {
  kNone,
  kEmpty,
  kControl,   // a control character (below 32, or 127) in the graph name: it would reach the
              // file names, the screen and the chart
  kReserved,  // a character that a file name on some PC of the LAN cannot hold (a '/', a ':',
              // ...) in the first 8 characters
  kDevice,    // the first 8 characters, up to a '.', name a Windows device (CON, COM1, ...)
};
struct GraphNameCheck {
  GraphNameFault fault = GraphNameFault::kNone;
  char reserved = 0;  // the character, for kReserved
};
GraphNameCheck check_graph_name(std::string_view argument);

// The graph name: the first 24 bytes of the argument, or fewer where the 24th would cut a UTF-8
// character, letters a to z upper-cased, every other byte kept as it is. The file names' stem is
// cut likewise at 8 bytes.
std::string graph_name_from(std::string_view argument);

// <first 8 characters of the graph name>.OUT and .TXT. Nothing is removed or checked: "my.grf"
// gives "MY.GRF.OUT". Whether the file system takes the name shows when the file is created.
std::string graph_file_name(std::string_view graph_name);
std::string report_file_name(std::string_view graph_name);
// <first 8 characters of the graph name>.CSV: the per-station table beside the report.
std::string csv_file_name(std::string_view graph_name);
// The name under which a graph file is rewritten before it is renamed over graph_file_name:
// <first 8>.OU$ (a name no run produces otherwise).
std::string temporary_graph_file_name(std::string_view graph_name);
// <first 8 characters of the graph name>.JSON: the run's record beside the report, and <first
// 8>.JS$, the name under which it is written before it is renamed over the record.
std::string json_file_name(std::string_view graph_name);
std::string temporary_json_file_name(std::string_view graph_name);
// <first 8>.JS!: the record as an interrupt would leave it, ready during the run for the signal
// handler to rename over the record.
std::string interrupted_json_file_name(std::string_view graph_name);

}  // namespace station
