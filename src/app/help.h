// The two commands served from the built-in resource: the help and cfg.
#pragma once

// The help (no command word): the full help when `full` (-?), else the short
// help. On a terminal it stops after 17 lines and then every 22 lines with
// "Press ENTER to continue:"; an answer of no ends it. Redirected output gets
// every page without a question.
void help_show(bool full);

// The cfg command: writes the default configuration file, "\r\n" line ends
// included, to the archive-name argument or to "nux.cfg". Refuses -x (1087)
// and any file name after the target (1086), both with exit code 7.
void default_config_write();

// Number of lines the help shows before its first question, and after each.
inline constexpr int kHelpFirstPageLines = 17;
inline constexpr int kHelpPageLines = 22;
