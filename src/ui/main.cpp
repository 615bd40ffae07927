// sectorlark: the desktop application.
#include "ui/Startup.h"

int main(int argc, char** argv) { return sl::ui::RunApplication(argc, argv); }
