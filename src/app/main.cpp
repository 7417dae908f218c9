#include "shell/startup/app_main.h"

int main(int argc, char *argv[])
{
    return quillon::AppMain::run(argc, argv);
}
