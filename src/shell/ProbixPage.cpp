#include "shell/ProbixPage.h"

#include "shell/ButtonNames.h"

CProbixPage::CProbixPage(CShellService& shell, QWidget* parent) : QWidget(parent), shell_(shell)
{
    shell_.RegisterPage(this);
    // The names of this page's buttons, and its dialogs', follow their texts.
    FollowButtonTexts();
}

CProbixPage::~CProbixPage() { shell_.UnregisterPage(this); }
