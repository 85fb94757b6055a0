int before;
const char* broken = "no closing quote
int after_broken_string;
char c = 'x
int after_broken_char;
/* closes: */ int tail; /* never closes
int hidden;
