// Console output of tonebake: formatted printing to standard output (or, when that carries the
// WAV file, to standard error) and the ANSI colour escapes.
#pragma once

enum text_color_e {
	TEXT_COLOR_BLACK = 0,
	TEXT_COLOR_RED = 1,
	TEXT_COLOR_GREEN = 2,
	TEXT_COLOR_BLUE = 3,
	TEXT_COLOR_MAGENTA = 4,
	TEXT_COLOR_DARK_GREEN = 5,
};
typedef int text_color_t;

extern int g_enable_color;

void text_color_init(int enable_color);
// Nonzero sends every console text, escapes included, to standard error from now on; 0 back to
// standard output.
void con_use_stderr(int on);
void text_color_set(text_color_t c);
int con_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints before, text and after; text of any length (con_printf holds 999 characters at a time).
void con_print_text(const char *before, const char *text, const char *after);
// Prints the system's text for the error number err on standard error, alone on its line.
void con_print_errno(int err);
