#pragma once

#include "commands/dispatcher.h"

namespace shiye {

// Each group of commands adds its entries to the table.
void register_settings_commands(CommandTable& table);
void register_entry_commands(CommandTable& table);
void register_reminder_commands(CommandTable& table);
void register_summary_commands(CommandTable& table);
void register_ai_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_capture_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);
void register_image_commands(CommandTable& table);

// The checks of save_settings on the three retention keys (also those of
// preview_retention).
Status validate_retention(const Settings& settings);

inline void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_entry_commands(table);
  register_reminder_commands(table);
  register_summary_commands(table);
  register_ai_commands(table);
  register_desktop_commands(table);
  register_capture_commands(table);
  register_sync_commands(table);
  register_image_commands(table);
}

}  // namespace shiye
