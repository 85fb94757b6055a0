char q = '"';
char a = '\'';
char b = '\\'; int after_b;
const char* s1 = "a \" quote // not a comment";
const char* s2 = "/* not a comment */ still_string";
const char* s3 = "ends with backslash \\"; int after_s3;
const char* s4 = "tab\there" "next" ;
/* "not a string */ int after_comment;
// "not a string either
int real_code; // 'x' TCCR3A
/* a comment // with slashes */ int after_block;
/* multi
   line TCCR1B
   comment */ int after_multi;
int x = 1/2; int y = 1 /(2); int z = a/ *s1;
