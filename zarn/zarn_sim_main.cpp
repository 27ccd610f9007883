// placeholder until the simulated chip lands
int main() { return 1; }
