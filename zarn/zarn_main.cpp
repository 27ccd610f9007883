// placeholder until the transmitter lands
int main() { return 1; }
