// orvslapd's entry point (the program's pieces are in slapd_main.cpp).
int slapd_main(int argc, char** argv);

int main(int argc, char** argv) { return slapd_main(argc, argv); }
