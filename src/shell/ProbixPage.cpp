#include "shell/ProbixPage.h"

CProbixPage::CProbixPage(CShellService& shell, QWidget* parent) : QWidget(parent), shell_(shell)
{
    shell_.RegisterPage(this);
}

CProbixPage::~CProbixPage() { shell_.UnregisterPage(this); }
