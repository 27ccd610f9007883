// Console output of tonebake: con_printf prints through a fixed 1000-byte buffer to standard
// output; text_color_set switches the terminal's colours with ANSI escapes. State: g_enable_color.
#include "textcolor.h"

#include <cstdarg>
#include <cstdio>

int g_enable_color = 1;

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
		printf("%s", background_white);
		printf("%s", black);
	}
}

void text_color_set(text_color_t c)
{
	if (g_enable_color == 0)
		return;

	switch (c) {
	case TEXT_COLOR_RED: printf("%s", red); break;
	case TEXT_COLOR_GREEN: printf("%s", green); break;
	case TEXT_COLOR_BLUE: printf("%s", blue); break;
	case TEXT_COLOR_MAGENTA: printf("%s", magenta); break;
	case TEXT_COLOR_DARK_GREEN: printf("%s", dark_green); break;
	default: printf("%s", black); break;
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

	fputs(buffer, stdout);
	return len;
}
