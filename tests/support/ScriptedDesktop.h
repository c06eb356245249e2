#pragma once

#include "DesktopServices.h"

#include <QList>
#include <QQueue>

#include <functional>
#include <optional>

// A desktop whose every alert and panel answer is scripted by the test, so no modal window
// ever blocks. Everything shown is recorded; an alert or panel without a scripted answer is
// recorded in `unexpected` and answered as a cancel (the last button, no file).
class ScriptedDesktop : public corvane::DesktopServices {
public:
    // Answers for the coming alerts, in order: a fixed answer or a function of the alert.
    QQueue<std::function<corvane::AlertAnswer(const corvane::Alert&)>> alertAnswers;
    QQueue<QStringList> openPanelAnswers;
    QQueue<std::optional<QString>> savePanelAnswers;

    QList<corvane::Alert> alerts;
    QList<corvane::OpenPanel> openPanels;
    QList<corvane::SavePanel> savePanels;
    QList<QUrl> openedURLs;
    QStringList revealedPaths;
    QStringList unexpected;
    int activations = 0;
    int terminations = 0;

    void answer(int button, QStringList fieldTexts = {}, bool suppressed = false) {
        alertAnswers.enqueue([=](const corvane::Alert&) {
            return corvane::AlertAnswer{button, fieldTexts, suppressed};
        });
    }
    void answerWith(std::function<corvane::AlertAnswer(const corvane::Alert&)> answer) {
        alertAnswers.enqueue(std::move(answer));
    }

    void activate() override { ++activations; }
    corvane::AlertAnswer runAlert(const corvane::Alert& alert) override {
        alerts.append(alert);
        if (alertAnswers.isEmpty()) {
            unexpected.append(QStringLiteral("alert: ") + alert.message);
            const int buttons = int(alert.buttons.isEmpty() ? 1 : alert.buttons.size());
            return corvane::AlertAnswer{corvane::firstButton + buttons - 1, {}, false};
        }
        return alertAnswers.dequeue()(alert);
    }
    QStringList runOpenPanel(const corvane::OpenPanel& panel) override {
        openPanels.append(panel);
        if (openPanelAnswers.isEmpty()) {
            unexpected.append(QStringLiteral("open panel: ") + panel.message);
            return {};
        }
        return openPanelAnswers.dequeue();
    }
    std::optional<QString> runSavePanel(const corvane::SavePanel& panel) override {
        savePanels.append(panel);
        if (savePanelAnswers.isEmpty()) {
            unexpected.append(QStringLiteral("save panel: ") + panel.title);
            return std::nullopt;
        }
        return savePanelAnswers.dequeue();
    }
    void openURL(const QUrl& url) override { openedURLs.append(url); }
    void revealInFileManager(const QString& path) override { revealedPaths.append(path); }
    void terminate() override { ++terminations; }
};
