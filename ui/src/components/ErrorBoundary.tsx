// What the window shows in place of a part of the page that failed to draw: a sentence and a way
// back, instead of an empty window.

import { Component, type ReactNode } from 'react';
import { Alert, Button } from './blocks';

export interface ErrorBoundaryProps {
  children: ReactNode;
  sentence: string;
  /** The button's label; without `onBack` it draws the part afresh. */
  back: string;
  onBack?: () => void;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  private readonly back = () => {
    if (this.props.onBack) this.props.onBack();
    else this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="page-failed">
        <Alert kind="error">{this.props.sentence}</Alert>
        <Button onClick={this.back}>{this.props.back}</Button>
      </div>
    );
  }
}
