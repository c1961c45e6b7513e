// Command-line front end over the search engine (being written).
int main() { return 0; }
