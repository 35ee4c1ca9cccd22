// The floor of the speed table: a program linked as zobrel-cli is (the C++
// runtime built in, the C library shared) that starts and ends and does
// nothing else. What a command takes beyond it is the command's own work.
int main()
{
    return 0;
}
