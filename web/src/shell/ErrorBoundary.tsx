import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Translation } from 'react-i18next';
import { report } from './errorCapture';

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    report({
      message: error?.message || 'The interface failed to render',
      kind: 'error',
      stack: error?.stack,
      source: info.componentStack ?? undefined,
    });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <Translation ns="dialogs">
        {(t) => (
          <div className="error-boundary" role="alert">
            <h1>{t('errorBoundary.title')}</h1>
            <p>{t('errorBoundary.message')}</p>
            <button className="button button--primary" onClick={() => this.setState({ failed: false })}>
              {t('errorBoundary.retry')}
            </button>
          </div>
        )}
      </Translation>
    );
  }
}
