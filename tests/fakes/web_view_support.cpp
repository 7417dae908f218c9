#include "fakes/web_view_support.h"

#include "widgets/web_content_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quillon::testing {

bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QVariant js(WebContentView &view, const QString &script)
{
    QVariant result;
    bool done = false;
    view.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!waitUntil([&] { return done; }, 20000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

bool waitFormulasSettled(WebContentView &view, int limitMs)
{
    return waitUntil([&] {
        const QVariant waiting = js(view, QStringLiteral("window.quillonBlocks.formulasWaiting()"));
        return waiting.isValid() && waiting.toInt() == 0;
    }, limitMs);
}

QString ordinaryFormulas(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            text += QStringLiteral("Step %1 uses $\\frac{a_{%1}}{b^2} + \\sqrt{x^{%1}}$ in the line.\n\n").arg(i);
        else
            text += QStringLiteral("$$\\int_0^{%1} x^2\\,dx = \\frac{%1^3}{3} \\quad \\sum_{k=1}^{%1} k = \\binom{%1+1}{2}$$\n\n")
                        .arg(i);
    }
    return text;
}

QString layoutReadSpy(const QString &owner, const QString &method)
{
    return QStringLiteral(R"((function (owner, method) {
  window.layoutReads = [];
  let inside = false;
  const wrapped = owner[method];
  owner[method] = function () {
    inside = true;
    try { return wrapped.apply(this, arguments); } finally { inside = false; }
  };
  const watch = function (proto, name) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    const note = function () { if (inside) window.layoutReads.push(name); };
    if (d.get)
      Object.defineProperty(proto, name, Object.assign({}, d, { get: function () { note(); return d.get.call(this); } }));
    else
      Object.defineProperty(proto, name, Object.assign({}, d, { value: function () { note(); return d.value.apply(this, arguments); } }));
  };
  ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft'].forEach(function (n) { watch(HTMLElement.prototype, n); });
  ['scrollTop', 'scrollHeight', 'clientHeight', 'clientWidth', 'getBoundingClientRect', 'getClientRects']
    .forEach(function (n) { watch(Element.prototype, n); });
  return true;
})(%1, '%2'))")
        .arg(owner, method);
}

} // namespace quillon::testing
