import { PageHead } from '../components/blocks';

export function SkillsScreen() {
  return <PageHead title="Skill 市场" />;
}
