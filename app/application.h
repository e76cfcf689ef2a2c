#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// What the error box shows.
struct ErrorBoxContent {
    QString caption;
    QString text;
};

// The message as the error box shows it: a "." is added when the message is not empty
// and its last character comes after "." in the character table (a letter, a digit).
QString ErrorBoxText(const QString& message);

// The application object: its title, the forms it owns, the message loop and the error
// box. There is one, reached through Instance(); the QApplication itself is created by
// RunApplication (or by a test's main).
class Application {
public:
    static Application& Instance();

    void SetTitle(const QString& title) { m_title = title; }
    const QString& Title() const { return m_title; }

    void SetIcon(const QIcon& icon);

    // Creates a form of class T into `reference`; the first form created is the main
    // form. The application owns the forms and destroys them in DestroyForms.
    template<typename T> void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>();
        reference = form.get();
        Adopt(std::move(form), [&reference] { reference = nullptr; });
    }
    QWidget* MainForm() const { return m_forms.empty() ? nullptr : m_forms.front().form.get(); }
    // Destroys the forms, last created first, and clears their references.
    void DestroyForms();

    // Shows the main form and runs the message loop until it is closed.
    void Run();

    // Shows the error box (modal) for a failure's message.
    void ShowException(const QString& message);

    // Tests replace the error box so that nothing blocks; a null presenter restores it.
    using ErrorBoxPresenter = std::function<void(const ErrorBoxContent&)>;
    void SetErrorBoxPresenter(ErrorBoxPresenter presenter) { m_errorBoxPresenter = std::move(presenter); }

    // Tests get a call right before the message loop starts.
    void SetLoopStartHook(std::function<void()> hook) { m_loopStartHook = std::move(hook); }

private:
    struct OwnedForm {
        std::unique_ptr<QWidget> form;
        std::function<void()> clearReference;
    };
    void Adopt(std::unique_ptr<QWidget> form, std::function<void()> clearReference);

    QString m_title;
    std::vector<OwnedForm> m_forms;
    ErrorBoxPresenter m_errorBoxPresenter;
    std::function<void()> m_loopStartHook;
};

// The program's start-up: initialises the toolkit (command-line arguments are not passed
// on: the program takes none), sets the title and icon, lets `createForms` create the
// forms, and runs the loop. A failure anywhere in there is shown in the error box. The
// forms are destroyed before the toolkit goes. Always returns 0.
int RunApplication(const char* programName, const QString& title, const QString& iconPath,
    const std::function<void(Application&)>& createForms);
