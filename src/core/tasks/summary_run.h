#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "db/rows.h"
#include "openai/openai_client.h"
#include "util/result.h"

namespace shiye {

// Daily and weekly reports describe their entries slightly differently: a
// week spans several days, so its lines also carry the date of each entry.
enum class ReportKind { kDaily, kWeekly };

// Makes the report of one day: announces the start, does the work, then
// raises an alert and sends "summary-done" or "summary-failed". Returns the
// stored row or the error text the alert carried.
//
// A stop request (the program quitting) aborts the AI calls and ends the run
// between its steps with kCancelledText; a run ended that way is not
// announced, since nobody is left to read the alert.
Result<db::SummaryRow> run_daily_summary(const App& app, const std::string& date,
                                         std::stop_token stop = {});

// The work of a daily run without any announcement: preprocess pending
// entries, build the content, write the file, store and read back the row.
Result<db::SummaryRow> run_daily_summary_inner(const App& app, const std::string& date,
                                               std::stop_token stop = {});

// The same for the week `key`, covering start … end (date texts) inclusive.
Result<db::SummaryRow> run_weekly_summary(const App& app, const std::string& key,
                                          const std::string& start, const std::string& end,
                                          std::stop_token stop = {});
Result<db::SummaryRow> run_weekly_summary_inner(const App& app, const std::string& key,
                                                const std::string& start, const std::string& end,
                                                std::stop_token stop = {});

// Writes the Markdown file of a report another device wrote (received
// through sync) into this device's report folder, and returns its path. A
// key that could name a file outside the folder is refused.
Result<std::string> write_received_report(const App& app, const std::string& key,
                                          std::string_view content);

// The report made without an API key: a header and every entry's raw text,
// whole and in order, under its heading.
std::string plain_listing(std::string_view label, const std::vector<db::EntryRow>& entries);

// The description of one entry in the request to the chat service: one
// "name：value" line per field, each ending in "\n".
std::string entry_line(ReportKind kind, const db::EntryRow& entry, const DigestMap& digests);

}  // namespace shiye
