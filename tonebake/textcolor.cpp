// Console output of tonebake: con_printf prints through a fixed 1000-byte buffer to standard
// output, or to standard error once con_use_stderr says so, con_print_text a text of any length
// through it; text_color_set switches the terminal's colours with ANSI escapes on the same stream;
// con_print_errno gives the system's text for an error. State: g_enable_color, to_stderr.
#include "textcolor.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int g_enable_color = 1;
static int to_stderr = 0; // console texts go to standard error instead of standard output

static FILE *con_stream(void)
{
	return to_stderr ? stderr : stdout;
}

void con_use_stderr(int on)
{
	to_stderr = on != 0;
}

// Every colour ends with bold on a white background.
static const char black[] = "\033[0;30m\033[1;47m";
static const char red[] = "\033[1;31m\033[1;47m";
static const char green[] = "\033[1;32m\033[1;47m";
static const char blue[] = "\033[1;34m\033[1;47m";
static const char magenta[] = "\033[1;35m\033[1;47m";
static const char dark_green[] = "\033[0;32m\033[1;47m";
static const char background_white[] = "\033[47;1m";

void text_color_init(int enable_color)
{
	g_enable_color = enable_color;
	if (g_enable_color != 0) {
		fputs(background_white, con_stream());
		fputs(black, con_stream());
	}
}

void text_color_set(text_color_t c)
{
	if (g_enable_color == 0)
		return;

	switch (c) {
	case TEXT_COLOR_RED: fputs(red, con_stream()); break;
	case TEXT_COLOR_GREEN: fputs(green, con_stream()); break;
	case TEXT_COLOR_BLUE: fputs(blue, con_stream()); break;
	case TEXT_COLOR_MAGENTA: fputs(magenta, con_stream()); break;
	case TEXT_COLOR_DARK_GREEN: fputs(dark_green, con_stream()); break;
	default: fputs(black, con_stream()); break;
	}
}

// At most 999 characters come out; the result is the length the whole text would have had.
int con_printf(const char *fmt, ...)
{
	char buffer[1000];
	va_list args;

	va_start(args, fmt);
	int len = vsnprintf(buffer, sizeof(buffer), fmt, args);
	va_end(args);

	fputs(buffer, con_stream());
	return len;
}

void con_print_text(const char *before, const char *text, const char *after)
{
	con_printf("%s", before);
	for (size_t left = strlen(text); left > 0;) {
		int part = left > 999 ? 999 : (int)left;
		con_printf("%.*s", part, text);
		text += part;
		left -= (size_t)part;
	}
	con_printf("%s", after);
}

void con_print_errno(int err)
{
	errno = err;
	perror("");
}
