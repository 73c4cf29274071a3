#pragma once
// The object a page's QWebChannel offers as "qxBridge": the page's queries,
// cancels and paint notices come in as method calls. Answers given while a
// query call runs (the host usually answers from inside the message it is
// sent) go back as that call's result, flat [success, code, text, final,
// ...]; later answers go out as a signal. Page ids arrive as JavaScript
// numbers; anything that is not a whole number in range is ignored.

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <functional>

namespace qx {

class CQtPageBridge : public QObject {
  Q_OBJECT
 public:
  struct Sink {
    std::function<QJsonArray(qint64 id, const QString& request, bool persistent)> query;
    std::function<void(qint64 id)> cancel;
    std::function<void()> painted;
  };
  explicit CQtPageBridge(Sink sink, QObject* parent = nullptr) : QObject(parent), m_sink(std::move(sink)) {}

  Q_INVOKABLE QJsonArray query(double id, const QString& request, bool persistent);
  Q_INVOKABLE void cancel(double id);
  Q_INVOKABLE void painted();

 Q_SIGNALS:
  void answered(double id, bool success, int code, const QString& text, bool final);

 private:
  Sink m_sink;
};

// A whole-number page id, or -1.
qint64 PageIdFromNumber(double id);

}  // namespace qx
