#pragma once
// The baseline's page partner: a plain QObject that answers each call with
// a signal, the same shape as the router's call and answer.

#include <QObject>
#include <QString>

class CEchoObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void echo(double id, const QString& text) { Q_EMIT echoed(id, text); }

 Q_SIGNALS:
  void echoed(double id, const QString& text);
};
