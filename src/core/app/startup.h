#pragma once

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "util/result.h"

namespace shiye {

struct DataStartup {
  App app;
  // True when settings.json was missing, unreadable or not decodable; the
  // defaults have then been written over it.
  bool first_run = false;
};

// The data steps of start-up, shared by the desktop app and the command-line
// tool: create the data directory (owner-only), open shiye.db with its schema,
// load the settings and write the defaults on a first run.
Result<DataStartup> start_data(const std::filesystem::path& data_dir,
                               std::shared_ptr<Services> services,
                               std::shared_ptr<const Clock> clock);

}  // namespace shiye
