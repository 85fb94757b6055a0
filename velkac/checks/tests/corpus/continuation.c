// A comment that ends in a backslash \
int next_line_is_code;
const char* s = "a literal that ends in a backslash \
int next_after_literal;
#if 0
int inside_if0;
#endif
#define SQUARE(x) ((x) * (x))
int sq = SQUARE(3);
